// The library's load entry: process attach when it is loaded, process detach when it is unloaded.
#include "library.h"
#include "qel/base/module.h"

namespace {

__attribute__((constructor)) void pressgateAttach() {
    static const char anchor = 0;
    pressgate::ProcessAttach(qel::moduleFileOf(&anchor));
}

__attribute__((destructor)) void pressgateDetach() {
    pressgate::ProcessDetach();
}

}  // namespace
