// A library that registers like a component but serves no class objects.
#include "qel/com/object.h"

QEL_COM_EXPORT HRESULT DllCanUnloadNow() {
    return S_OK;
}
