// Registrations of the general read filters, in the order the registry
// receives them. Only the categories that do not begin with "_" appear in
// `driver --help read_filter`; every name can be used with --read_filter.

#include "algo/read_filter_registry.h"
#include "readdata/flag_filters.h"
#include "readdata/value_filters.h"

namespace talvoren {
namespace {

TemplateReadFilterBuilder<MapQualFilter> map_qual("MapQualFilter", "__INTERNAL__");
TemplateReadFilterBuilder<OverclippingFilter> overclipping("OverclippingFilter", "OverclippingFilter");
TemplateReadFilterBuilder<AlgoFlagFilterModifier> flag_modifier("AlgoFlagFilterModifier", "__INTERNAL__");
TemplateReadFilterBuilder<ReadFlagFilter> read_flag("ReadFlagFilter", "__INTERNAL__");
TemplateReadFilterBuilder<MalformedReadFilter> malformed("MalformedReadFilter", "__INTERNAL__");
TemplateReadFilterBuilder<WellformedReadFilter> wellformed("WellformedReadFilter", "__INTERNAL__");
TemplateReadFilterBuilder<BadCigarReadFilter> bad_cigar("BadCigarReadFilter", "__INTERNAL__");
TemplateReadFilterBuilder<GoodCigarReadFilter> good_cigar("GoodCigarReadFilter", "__INTERNAL__");
TemplateReadFilterBuilder<ReadLengthFilter> read_length("ReadLengthFilter", "__INTERNAL__");
TemplateReadFilterBuilder<ReadTagFilter> read_tag("ReadTagFilter", "__INTERNAL__");

}  // namespace
}  // namespace talvoren
