// Relabelling of observations for the permutation tests of several groups:
// a shuffle of the labels one by one, or of whole clusters.
#ifndef VANTREL_MC_RELABEL_H
#define VANTREL_MC_RELABEL_H

#include <cstdint>

#include "stream.h"

struct mc_bounds;  // divide.h

// Group label of each cluster (-1 where no observation names it); the last
// observation of a cluster decides. Returns NULL when the table is refused.
// The table comes from mc_alloc: the caller frees it with mc_free (mc_owned).
std::int32_t* mc_build_cluster_labels(const std::int32_t* labels, const std::int32_t* cluster_ids,
                                      std::int32_t n_obs, std::int32_t n_clusters);

// Relabels the observations for one replicate: a shuffle of the labels when
// n_clusters < 1, otherwise a shuffle of a copy of cluster_labels, made in
// cluster_scratch (n_clusters entries, overwritten; unused without
// clusters), handed to every member of each cluster. The shuffle takes its
// remainders from `bounds` (divide.h; may be NULL) when that covers its
// length; the result is the same with or without it.
void mc_permute_groups(const std::int32_t* labels, const std::int32_t* cluster_ids,
                       const std::int32_t* cluster_labels, std::int32_t n_obs,
                       std::int32_t n_clusters, mc_stream& stream, std::int32_t* cluster_scratch,
                       std::int32_t* permuted_labels, const mc_bounds* bounds = nullptr);

// The relabelling data of one call, read by every replicate.
struct mc_relabelling {
    const std::int32_t* labels;          // n_obs group labels
    const std::int32_t* cluster_ids;     // n_obs, read only with clusters
    const std::int32_t* cluster_labels;  // n_clusters, or NULL without clusters
    std::int32_t n_obs;
    std::int32_t n_clusters;             // below 1: observations one by one
};

// Entries of the cluster scratch that mc_permute_groups needs (0 without
// clusters).
inline std::int32_t mc_cluster_scratch_size(const mc_relabelling& relabel) {
    return relabel.n_clusters > 0 ? relabel.n_clusters : 0;
}

inline void mc_permute_groups(const mc_relabelling& relabel, mc_stream& stream,
                              std::int32_t* cluster_scratch, std::int32_t* permuted_labels,
                              const mc_bounds* bounds = nullptr) {
    mc_permute_groups(relabel.labels, relabel.cluster_ids, relabel.cluster_labels, relabel.n_obs,
                      relabel.n_clusters, stream, cluster_scratch, permuted_labels, bounds);
}

// Input checks of the relabelling tests, made before any output is written.
// True when every label lies in [0, n_groups).
bool mc_labels_in_range(const std::int32_t* labels, std::int32_t n_obs, std::int32_t n_groups);
// True when every cluster identifier lies in [0, n_clusters) and every
// cluster has at least one observation; false also when its scratch is refused.
bool mc_clusters_usable(const std::int32_t* cluster_ids, std::int32_t n_obs,
                        std::int32_t n_clusters);

#endif
