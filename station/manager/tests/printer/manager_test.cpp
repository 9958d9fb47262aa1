#include "printer_fixture.h"
