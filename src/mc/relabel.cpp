// Relabelling of observations for one permutation replicate, one by one or by
// whole clusters.
#include "contract.h"

#include <cstring>

#include "divide.h"
#include "relabel.h"

std::int32_t* mc_build_cluster_labels(const std::int32_t* labels, const std::int32_t* cluster_ids,
                                      std::int32_t n_obs, std::int32_t n_clusters) {
    std::int32_t* cluster_labels = mc_alloc<std::int32_t>(n_clusters);
    if (!cluster_labels) return nullptr;
    for (std::int32_t c = 0; c < n_clusters; ++c) cluster_labels[c] = -1;
    for (std::int32_t i = 0; i < n_obs; ++i) cluster_labels[cluster_ids[i]] = labels[i];
    return cluster_labels;
}

void mc_permute_groups(const std::int32_t* labels, const std::int32_t* cluster_ids,
                       const std::int32_t* cluster_labels, std::int32_t n_obs,
                       std::int32_t n_clusters, mc_stream& stream, std::int32_t* cluster_scratch,
                       std::int32_t* permuted_labels, const mc_bounds* bounds) {
    if (n_clusters <= 0) {
        if (n_obs > 0) std::memcpy(permuted_labels, labels, sizeof(std::int32_t) * n_obs);
        mc_shuffle_bounded(permuted_labels, n_obs, stream, bounds);
        return;
    }
    std::memcpy(cluster_scratch, cluster_labels, sizeof(std::int32_t) * n_clusters);
    mc_shuffle_bounded(cluster_scratch, n_clusters, stream, bounds);
    for (std::int32_t i = 0; i < n_obs; ++i) permuted_labels[i] = cluster_scratch[cluster_ids[i]];
}

bool mc_labels_in_range(const std::int32_t* labels, std::int32_t n_obs, std::int32_t n_groups) {
    for (std::int32_t i = 0; i < n_obs; ++i) {
        if (labels[i] < 0 || labels[i] >= n_groups) return false;
    }
    return true;
}

bool mc_clusters_usable(const std::int32_t* cluster_ids, std::int32_t n_obs,
                        std::int32_t n_clusters) {
    if (!mc_labels_in_range(cluster_ids, n_obs, n_clusters)) return false;
    mc_owned<unsigned char> seen(mc_alloc_zeroed<unsigned char>(n_clusters));
    if (!seen) return false;
    std::int32_t n_seen = 0;
    for (std::int32_t i = 0; i < n_obs; ++i) {
        if (!seen[cluster_ids[i]]) {
            seen[cluster_ids[i]] = 1;
            ++n_seen;
        }
    }
    return n_seen == n_clusters;
}
