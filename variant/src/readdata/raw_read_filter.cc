/*
 * Defaults for filters without setup: parse and init ignore their arguments and succeed.
 */
#include "readdata/raw_read_filter.h"

namespace talvoren {

RawReadFilter::~RawReadFilter() = default;
bool RawReadFilter::parse(const char*) { return true; }
bool RawReadFilter::init(const ReadFileHeader*, FAHandle*, thread_coop*) { return true; }

}  // namespace talvoren
