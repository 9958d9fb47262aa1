// A library that the loading tests open by name: one exported function, one hidden.
extern "C" __attribute__((visibility("default"))) int qelProbeAdd(int a, int b) {
    return a + b;
}
extern "C" int qelProbeHidden() {
    return 7;
}
