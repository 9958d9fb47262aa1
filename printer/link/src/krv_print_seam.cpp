// The image send of the print path, until the print thread is part of the library: it refuses
// every image, so that callers bind the entry point and report the send as failed.
#include "krv_internal.h"

using namespace qel::krv;

KRV_API KrvResult mKRV_Send_Image_Data_Plus(int ID, int Size, const BYTE*, HWND, UINT, HWND,
                                            UINT) {
    logLine(kLevelError, ID, "mKRV_Send_Image_Data_Plus error(TRANSFER_ERROR) Size=%d", Size);
    return TRANSFER_ERROR;
}
