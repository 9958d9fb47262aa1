// A rendering's one double where the kit alone is to be measured: set-up services whose
// structure builder writes no structure parameter (the class's other set-up objects are the
// library's own).
#pragma once

#include <memory>

#include "qorosetup/qoro_setup_services.h"
#include "qorosetup/qoro_setup_struct.h"

namespace qoro::test {

class ZeroStruct : public CStructController {
  public:
    int GetProfile(int64_t, int32_t, int32_t, CSetupStruct*, CSetupCondition*, CSetupImagePrm*,
                   int32_t, int32_t, int32_t, int32_t, CQoroProfile*, CQoroProfile*, CQoroProfile*,
                   CQoroProfile*) override {
        return 0;
    }
};

class ZeroStructFactory : public CSetupFactory {
  public:
    using CSetupFactory::CSetupFactory;
    std::unique_ptr<CStructController> CreateStruct(const char*) override {
        return std::make_unique<ZeroStruct>();
    }
};

class ZeroStructServices : public CQoroSetupServices {
  public:
    std::unique_ptr<CSetupFactory> NewSetupFactory(const char* cls) override {
        return std::make_unique<ZeroStructFactory>(cls);
    }
};

}  // namespace qoro::test
