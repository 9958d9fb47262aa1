// temporary until messages lands
#include "qel/com/com.h"
#include "qel/com/marshal.h"
#include "runtime_internal.h"
namespace qel::detail {
void endApartment() {}
}  // namespace qel::detail
// Returns without writing the stream pointer, so callers must go by the result and not read it.
HRESULT CoMarshalInterThreadInterfaceInStream(REFIID, IUnknown*, LPSTREAM*) {
    return E_NOTIMPL;
}
HRESULT CoGetInterfaceAndReleaseStream(LPSTREAM, REFIID, LPVOID*) {
    return E_NOTIMPL;
}
namespace qel {
HRESULT ApartmentChannel::invoke(const std::function<HRESULT(IUnknown*)>&) const {
    return E_NOTIMPL;
}
// Only stores the pair and enters it in no table, which leaves the destructor nothing to undo.
ProxyRegistration::ProxyRegistration(const IID& iid, ProxyFactory f) : m_iid(iid), m_factory(f) {}
ProxyRegistration::~ProxyRegistration() {}
HRESULT createMemoryStream(IStream**) {
    return E_NOTIMPL;
}
}  // namespace qel
