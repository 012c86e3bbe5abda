#include "base/exception.h"

namespace talvoren {

// Out-of-line destructors anchor the vtables and type information in one object.
Exception::~Exception() = default;
RuntimeError::~RuntimeError() = default;
InvalidArgument::~InvalidArgument() = default;

}  // namespace talvoren
