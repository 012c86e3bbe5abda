/*
 * Defines the germline variant model's names as function-local constant statics returned by
 * reference: name lists in fixed order, a lookup set and a metric-to-factor map. A namespace-scope
 * initializer calls every getter so all are built during static initialization and only read
 * afterwards.
 */
#include "algo/vmodel/dna_model_names.h"

namespace talvoren {

const std::string& dna_model_filter_name() {
    static const std::string name = "MLrejected";
    return name;
}

const std::vector<std::string>& dna_model_features() {
    // Feature positions follow this order, so inserting or moving a name shifts the index of every
    // name after it.
    static const std::vector<std::string> names{
        "QUAL", "MQRankSum", "FS", "MQ", "SOR", "DP", "QD", "NBQ", "GQ", "Entropy", "ReadPosEndDist", "AC",
        "DB", "REF", "ALT", "AD_0", "AD_2", "PL_1", "PL_2", "PL_3", "PL_1_r", "PL_5_r", "PLdiffOverDP",
        "DPdiffratio", "AD_1_r", "AD_2_r", "AD_diff_DP", "PL_12_diff_r", "AD_12_diff", "PL_12_diff_DP",
        "MQ_by_NBQ", "MQRS_by_DP", "UDP_r", "GQ_by_DP", "PL_34_diff_r", "PL_35_diff_r", "PL_01_diff",
        "PL_02_diff", "PL_23_diff_DP", "PL_13_diff_DP", "mq_prev_diff_r", "mq_after_diff_r", "pos_dist_mean",
        "mq_diff_mean", "qual_prev_diff_r", "qual_after_diff_r", "UDP_diff", "NB_20", "NB_100", "NB_200",
        "NB_1000", "NB_QUAL_MEAN_100", "NB_QUAL_MEAN_200", "NB_QUAL_MEAN_1000", "NB_MQ_MEAN_100",
        "NB_MQ_MEAN_200", "NB_MQ_MEAN_1000", "NB_NBQ_MEAN_100", "NB_NBQ_MEAN_200", "NB_NBQ_MEAN_1000",
        "NB_GQ_MEAN_100", "NB_GQ_MEAN_200", "NB_GQ_MEAN_1000", "NB_ReadPosEndDist_MEAN_100",
        "NB_ReadPosEndDist_MEAN_200", "NB_ReadPosEndDist_MEAN_1000", "NB_AD_diff_DP_MEAN_100",
        "NB_AD_diff_DP_MEAN_200", "NB_AD_diff_DP_MEAN_1000"};
    return names;
}

const std::vector<std::string>& dna_model_interaction_features() {
    static const std::vector<std::string> names{"REF_ALT_inter", "AC_MLEAF_inter"};
    return names;
}

const std::vector<std::string>& dna_model_repeat_unit_features() {
    static const std::vector<std::string> names{"RU_A_r", "RU_C_r", "RU_G_r", "RU_T_r", "RU"};
    return names;
}

const std::unordered_set<std::string>& dna_model_special_names() {
    // AC, DB, REF and ALT also appear in the main feature list; the two interaction names and RU
    // come from the other lists. DB_present appears in none of the lists here.
    static const std::unordered_set<std::string> names{"AC",  "DB",           "REF",            "ALT",
                                                       "REF_ALT_inter", "AC_MLEAF_inter", "RU", "DB_present"};
    return names;
}

const std::unordered_map<std::string, int>& dna_model_training_metrics() {
    // Both factors are -1, so a metric value of 0.2 becomes -0.2.
    static const std::unordered_map<std::string, int> metrics{{"multi_error", -1}, {"multi_logloss", -1}};
    return metrics;
}

namespace {
// The comma expression builds all six statics and yields true.
[[maybe_unused]] const bool built =
    (dna_model_filter_name(), dna_model_features(), dna_model_interaction_features(),
     dna_model_repeat_unit_features(), dna_model_special_names(), dna_model_training_metrics(), true);
}  // namespace

}  // namespace talvoren
