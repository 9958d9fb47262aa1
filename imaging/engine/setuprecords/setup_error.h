// Result codes of the set-up numerics and the film kernels. A code is an error exactly when its
// lowest four bits are 1; each calling layer ORs its step prefix (frame analysis 0x1000, tone
// profile 0x2000, ...) into a code it passes on, which keeps that property.
#pragma once

namespace qoro {

using SetupCode = int;

enum : SetupCode {
    kSetupOk = 0,
    kSetupNoMemory = 17,
    kSetupNoImage = 33,
    kSetupBadWindow = 97,
    kSetupSampleRange = 129,
    kSetupOutOfRange = 145,
    kSetupFlatImage = 177,
    kSetupBadCurve = 209,
};

// 1 when code is an error ((code & 0xF) == 1), else 0.
inline int IsSetupError(SetupCode code) {
    return (code & 0xF) == 1 ? 1 : 0;
}

}  // namespace qoro
