// qel-regsvr: registers and unregisters component libraries (see qel/com/regsvr.h).
#include "qel/com/regsvr.h"

int main(int argc, char** argv) {
    return qel::registrationTool(argc, argv);
}
