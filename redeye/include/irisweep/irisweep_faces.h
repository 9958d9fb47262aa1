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
#endif

#endif
