// The resampler behind ResizeExec: the centred window of the target's aspect ratio, the choice of
// routine by the scale, and the output size each routine gives.
#pragma once

namespace presetta {

enum class ResizeRoutine { kEnlarge, kLinear, kWeighted, kBox };

struct ResizePlan {
    int left = 0, top = 0, right = 0, bottom = 0;  // the window, in source pixels from the top
    ResizeRoutine routine = ResizeRoutine::kLinear;
    int outWidth = 0, outHeight = 0;
};

// The plan for a source of srcWidth x srcHeight scaled to newWidth x newHeight; false when a
// size is below 1 or the window holds no pixel.
bool PlanResize(int srcWidth, int srcHeight, int newWidth, int newHeight, ResizePlan& plan);

}  // namespace presetta
