/*
 * Defines each declared logger with the tag it prints. As namespace-scope objects they are
 * constructed during this file's static initialisation, in the order written here.
 */
#include "algo/module_loggers.h"

namespace talvoren::loggers {

Logger haplotyper("Haplotyper");
Logger quorlyte("Quorlyte");
Logger daradodevodu2("DAradodevodu2");
Logger tnhaplotyper_novo("Zivo2Dido");
Logger pairlux2("Pairlux2");
Logger contamination_assessment("ContaminationAssessment");
Logger tnhaplotyper("Zivo2Dido");
Logger hc_assembler("HCAssembler");
Logger kmer_graph_builder("KmerGraphBuilder");
Logger seq_graph_util("SeqGraphUtil");
Logger feature_graph_assembler("FeatureGraphAssembler");

}  // namespace talvoren::loggers
