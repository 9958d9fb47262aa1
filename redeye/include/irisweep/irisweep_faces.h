/* Irisweep's face records and the exported face drawing aid. Compiles as C and C++.
 *
 * ShowFrontalFaces draws each face record into an image of 3-byte pixels whose rows are
 * width x 3 bytes (no padding): the face box rotated by the face's angle (top edge bytes
 * 255, 0, 0; the other edges 0, 255, 0, seven pixels thick), a 3 x 3 mark at the centre, and
 * crosses at point 1 (0, 255, 255) and point 2 (255, 0, 255), byte triples in the pixel's memory
 * order. Every pixel written is clamped into the image. A record whose half side is not in
 * 1..16384 has no drawing and is skipped. */
#ifndef IRISWEEP_FACES_H
#define IRISWEEP_FACES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One face (or facial feature) in whole pixels; 44 bytes, without gaps. */
typedef struct t_FaceInfo {
    int32_t point1X; /* landmark B */
    int32_t point1Y;
    int32_t point2X; /* landmark A */
    int32_t point2Y;
    int32_t centreX;
    int32_t centreY;
    int32_t halfSide; /* of the face box */
    int16_t angle;    /* degrees */
    /* 0 for a face of the frontal scan; a face's tilt for the feature check; a feature
       point's feature class */
    int16_t tiltOrClass;
    int32_t score;
    int32_t number;  /* the frontal scan numbers its faces from 1 */
    int32_t further; /* a feature point's support after selection; not written by the scan */
} t_FaceInfo;

void ShowFrontalFaces(unsigned char* image, long width, long height, const t_FaceInfo* faces,
                      long count);

#ifdef __cplusplus
}

/* ShowFeaturesDLL marks feature records (classes 10 to 27 and 31 to 37) in the same kind of
 * image: a plus of arm 5 for a point without support, a cross for a supported one, two pixels
 * thick, bytes 255, 0, 0, the point clamped one pixel inside the image. Records of classes 28 and
 * 29 (eye marks), 30 (mouth line) and 38 (dial) draw their icons in the face's row, y = 120 x the
 * record's number (120 for number 0); other classes draw nothing, nor does a count of 0 or less.
 * It has C++ linkage: the library exports it under its type-decorated name. In both exports
 * `long` is the platform's long, 64 bits on Linux. */
void ShowFeaturesDLL(unsigned char* image, long width, long height, const t_FaceInfo* faces,
                     long count);
#endif

#endif
