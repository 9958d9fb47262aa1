// The drawing surface that Dialog::OnPaint gets: the few operations the dialogs paint with.
// Coordinates are dialog client pixels. The toolkit's view implements it over its painter;
// tests implement it to record what a dialog draws.
#pragma once

#include <filesystem>
#include <string_view>

#include "qel/ui/bitmap.h"
#include "qel/ui/types.h"

namespace qel::ui {

class PaintContext {
  public:
    virtual ~PaintContext() = default;
    // Limits the following drawing to rect (null: no limit).
    virtual void clipTo(const Rect* rect) = 0;
    // A rectangle outlined with pen (one pixel) and filled with brush.
    virtual void drawRectangle(const Rect& rect, Color pen, Color brush) = 0;
    // One line of text with its top-left corner at (x, y), transparent background.
    virtual void drawText(int x, int y, std::string_view text, const Font& font, Color color) = 0;
    // The bitmap with its top-left corner at (x, y), in its own size; with a region (in client
    // coordinates) only its pixels inside the region are drawn.
    virtual void drawBitmap(const Bitmap24& bitmap, int x, int y, const Region* region) = 0;
    // An icon file at (x, y) in its own size (nothing when it cannot be read).
    virtual void drawIcon(const std::filesystem::path& icon, int x, int y) = 0;
};

}  // namespace qel::ui
