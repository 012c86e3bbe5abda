#pragma once
// The named loggers of the modules that log, one process-wide object per
// module, built with its tag before main runs. Two modules log under the tag
// "Zivo2Dido", so their lines cannot be told apart by tag.

#include "base/logger.h"

namespace talvoren::loggers {

extern Logger haplotyper;                // "Haplotyper": germline haplotype caller
extern Logger quorlyte;                  // "Quorlyte": germline ML caller
extern Logger daradodevodu2;             // "DAradodevodu2": allele-fraction tumor-normal caller
extern Logger tnhaplotyper_novo;         // "Zivo2Dido": the caller inside Pairlux
extern Logger pairlux2;                  // "Pairlux2"
extern Logger contamination_assessment;  // "ContaminationAssessment"
extern Logger tnhaplotyper;              // "Zivo2Dido": tumor-normal haplotype caller
extern Logger hc_assembler;              // "HCAssembler": local assembler
extern Logger kmer_graph_builder;        // "KmerGraphBuilder"
extern Logger seq_graph_util;            // "SeqGraphUtil"
extern Logger feature_graph_assembler;   // "FeatureGraphAssembler"

}  // namespace talvoren::loggers
