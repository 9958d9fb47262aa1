/*
 * Splits the packed image type word into its fields and works out row strides from them. Each
 * field decoder masks its own bits and refuses values outside its range before writing; the
 * six-field decoder chains them, and the struct form adds all-or-nothing output.
 */
#include "kernel/loops/image_type.h"

#include "kernel/ops/kernel_error.h"

int GetTypeDepth(QoroImageType word, int* bits) {
    unsigned code = word & 0xF;
    if (code > 9) return kTypeBadDepth;
    *bits = code == 9 ? 32 : static_cast<int>(8 + code);
    return 0;
}

int GetTypeChannels(QoroImageType word, int* channels) {
    unsigned code = (word >> 4) & 0xF;
    if (code > 3) return kTypeBadChannels;
    *channels = static_cast<int>(code + 1);
    return 0;
}

int GetTypeLayout(QoroImageType word, int* layout) {
    unsigned value = word & 0xFF00;
    unsigned code = value >> 8;
    // Codes 8 to 15 are a gap between the three-channel and four-channel layouts.
    if (!(code <= 7 || (code >= 0x10 && code <= 0x12))) return kTypeBadLayout;
    *layout = static_cast<int>(value);
    return 0;
}

int GetTypeVariant(QoroImageType word, int* variant) {
    unsigned value = word & 0xF0000;
    // Compared in place: a variant of 3 would be 0x30000.
    if (value > 0x20000) return kTypeBadVariant;
    *variant = static_cast<int>(value);
    return 0;
}

int GetTypeAlign(QoroImageType word, int* alignBytes) {
    unsigned code = (word >> 20) & 0xF;
    if (code > 2) return kTypeBadAlign;
    *alignBytes = 1 << code;
    return 0;
}

int GetTypeRowOrder(QoroImageType word, int* rowOrder) {
    unsigned value = word & 0xF000000;
    if (value != 0 && value != kRowOrderBottomUp) return kTypeBadRowOrder;
    *rowOrder = static_cast<int>(value);
    return 0;
}

int DecodeImageType(QoroImageType word, int* channels, int* bits, int* layout, int* variant,
                    int* alignBytes, int* rowOrder) {
    if (int rc = GetTypeChannels(word, channels)) return rc;
    if (int rc = GetTypeDepth(word, bits)) return rc;
    if (int rc = GetTypeLayout(word, layout)) return rc;
    if (int rc = GetTypeVariant(word, variant)) return rc;
    if (int rc = GetTypeAlign(word, alignBytes)) return rc;
    return GetTypeRowOrder(word, rowOrder);
}

// Decodes into a local copy, so a failure leaves *info wholly unchanged, unlike the pointer form,
// which may have written the earlier fields.
int DecodeImageType(QoroImageType word, ImageTypeInfo* info) {
    ImageTypeInfo out;
    int rc = DecodeImageType(word, &out.channels, &out.bits, &out.layout, &out.variant,
                             &out.alignBytes, &out.rowOrder);
    if (rc == 0) *info = out;
    return rc;
}

int BytesPerSample(int bits) {
    return (bits + 7) / 8;
}

// Five pixels of 3 channels at 8 bits take 15 bytes, which alignment 4 makes 16.
int CalcRowBytes(int width, int channels, int bits, int alignBytes) {
    // Without this an alignment of 0 would divide by zero below.
    if (alignBytes == 0) alignBytes = 1;
    int bytes = width * channels * BytesPerSample(bits);
    return alignBytes * ((bytes + alignBytes - 1) / alignBytes);
}
