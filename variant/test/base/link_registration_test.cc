// Registrations made in a library object that nothing references must survive
// static linking: the project links its libraries as whole archives.
#include <gtest/gtest.h>

#include "base/error_catalog.h"

namespace talvoren {
namespace {

TEST(LinkRegistration, UnreferencedObjectRegistrationIsVisible) {
    const ErrorCatalog& c = error_catalog();
    EXPECT_EQ(c.formats.count("link probe: registered in an unreferenced object\n"), 1u);
}

}  // namespace
}  // namespace talvoren
