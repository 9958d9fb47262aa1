// The library's load entry: process attach when it is loaded, process detach when it is unloaded.
#include "qel/base/module.h"
#include "state.h"

namespace {

__attribute__((constructor)) void presettaAttach() {
    static const char anchor = 0;
    presetta::ProcessAttach(qel::moduleFileOf(&anchor));
}

__attribute__((destructor)) void presettaDetach() {
    presetta::ProcessDetach();
}

}  // namespace
