// The library's load entry: process attach when it is loaded, process detach when it is unloaded.
#include "qel/base/module.h"
#include "state.h"

namespace {

__attribute__((constructor)) void setupflowAttach() {
    static const char anchor = 0;
    setupflow::ProcessAttach(qel::moduleFileOf(&anchor));
}

__attribute__((destructor)) void setupflowDetach() {
    setupflow::ProcessDetach();
}

}  // namespace
