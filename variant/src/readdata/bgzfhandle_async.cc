#include "readdata/bgzfhandle_async.h"

namespace talvoren {

int BGZFHandle::set_async(thread_coop*, WrittenFn, void*, BudgetFn) { return 0; }

int BGZFHandle::async_flush() { return -1; }

void BGZFHandle::destroy_async() { async_.reset(); }

int BGZFHandle::sync() {
    error_bits_ &= ~kUsageError;
    return error_bits_ ? -1 : 0;
}

}  // namespace talvoren
