// Referenced by nothing: only whole-archive linking keeps this object, and with it
// the message format it registers.
#include "base/error_catalog.h"

namespace talvoren::test {

const char* link_probe_text() { return TV_ERRFMT("link probe: registered in an unreferenced object\n"); }

}  // namespace talvoren::test
