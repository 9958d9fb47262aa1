// A stand-in for the printer link library that offers only some of its entry points.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT int mKRV_Init_Not_Semaphore() {
    return 0;
}
FAKE_EXPORT int mKRV_Send_Image_Data_Plus() {
    return 0;
}
#ifdef FAKE_WITH_DEBUG_MODE
FAKE_EXPORT int KRV_SetDebugMode() {
    return 0;
}
#endif
