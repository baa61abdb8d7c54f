#include "stt/engines/voiceprint_clustering.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "stt/engines/voiceprint_count.h"
#include "stt/engines/voiceprint_spread.h"
#include "stt/stt_error.h"

namespace quorilo::stt::voiceprint {
namespace {

constexpr size_t kDims = kEmbeddingDims;

// Upper triangle of a symmetric table without its diagonal.
class Triangle {
public:
    explicit Triangle(size_t n) : n_(n), values_(n < 2 ? 0 : n * (n - 1) / 2) {}
    float& at(size_t i, size_t j) {
        if (i > j) std::swap(i, j);
        return values_[i * n_ - i * (i + 1) / 2 + (j - i - 1)];
    }

private:
    size_t n_;
    std::vector<float> values_;
};

float dot(const float* x, const float* y) {
    float s = 0;
    for (size_t d = 0; d < kDims; ++d) s += x[d] * y[d];
    return s;
}

struct UnionFind {
    explicit UnionFind(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), size_t(0)); }
    size_t find(size_t x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    }
    void join(size_t x, size_t y) {
        x = find(x);
        y = find(y);
        if (x != y) parent[std::max(x, y)] = std::min(x, y);
    }
    std::vector<size_t> parent;
};

std::vector<int> labelsAfter(const std::vector<Merge>& merges, size_t n, size_t mergeCount) {
    UnionFind sets(n);
    for (size_t m = 0; m < mergeCount && m < merges.size(); ++m) sets.join(merges[m].a, merges[m].b);
    std::vector<int> labels(n);
    for (size_t i = 0; i < n; ++i) labels[i] = int(sets.find(i));
    renumberByAppearance(labels);
    return labels;
}

// Mean of the rows of each cluster (from `rows`), optionally scaled to unit length.
std::vector<float> centroids(const std::vector<float>& rows, const std::vector<int>& labels, size_t k, bool unit) {
    std::vector<float> c(k * kDims, 0.0f);
    std::vector<size_t> sizes(k, 0);
    for (size_t i = 0; i < labels.size(); ++i) {
        ++sizes[labels[i]];
        for (size_t d = 0; d < kDims; ++d) c[labels[i] * kDims + d] += rows[i * kDims + d];
    }
    for (size_t j = 0; j < k; ++j) {
        float* row = c.data() + j * kDims;
        double norm = 0;
        for (size_t d = 0; d < kDims; ++d) {
            if (sizes[j] > 0) row[d] /= float(sizes[j]);
            norm += double(row[d]) * row[d];
        }
        if (unit && norm > 1e-18)
            for (size_t d = 0; d < kDims; ++d) row[d] = float(row[d] / std::sqrt(norm));
    }
    return c;
}

float squaredDistance(const float* x, const float* y) {
    float s = 0;
    for (size_t d = 0; d < kDims; ++d) s += (x[d] - y[d]) * (x[d] - y[d]);
    return s;
}

// Moves each window to its nearest centroid until nothing changes; a pass that
// would empty a cluster is not taken, so the count never shrinks. Nearness is
// distance, not cosine: the centroid of a voice that speaks most of the time
// lies near the recording's average, where its direction says nothing, so by
// cosine half its windows would go to a voice that only speaks a little.
void refine(const Embeddings& e, std::vector<int>& labels, size_t passes, std::stop_token stop) {
    const size_t k = size_t(*std::max_element(labels.begin(), labels.end())) + 1;
    if (k < 2) return;
    for (size_t pass = 0; pass < passes; ++pass) {
        if (stop.stop_requested()) throw STTError::cancelled();
        const auto c = centroids(e.centred, labels, k, false);
        std::vector<int> next(labels.size());
        std::vector<size_t> sizes(k, 0);
        for (size_t i = 0; i < labels.size(); ++i) {
            int best = labels[i];
            float bestDistance = squaredDistance(e.centredRow(i), c.data() + size_t(best) * kDims);
            for (size_t j = 0; j < k; ++j) {
                if (const float d = squaredDistance(e.centredRow(i), c.data() + j * kDims);
                    d < bestDistance) {
                    bestDistance = d;
                    best = int(j);
                }
            }
            next[i] = best;
            ++sizes[size_t(best)];
        }
        if (std::find(sizes.begin(), sizes.end(), size_t(0)) != sizes.end() || next == labels) break;
        labels = std::move(next);
    }
}

// Frames of speech that each cluster's windows stand for: each frame of a
// region belongs to the window of that region whose centre lies nearest, so
// overlapping windows do not count a stretch twice and a window that reaches
// over a short pause into another voice's speech does not claim it.
std::vector<size_t> speechFrames(const Embeddings& e, const std::vector<int>& labels, size_t k) {
    std::vector<size_t> frames(k, 0);
    const auto& w = e.windows;
    for (size_t i = 0; i < labels.size(); ++i) {
        const bool first = i == 0 || w[i - 1].region != w[i].region;
        const bool last = i + 1 == w.size() || w[i + 1].region != w[i].region;
        const double from = first ? double(w[i].begin) : 0.5 * (w[i - 1].centre() + w[i].centre());
        const double to = last ? double(w[i].end) : 0.5 * (w[i].centre() + w[i + 1].centre());
        frames[size_t(labels[i])] += size_t(std::lround(to - from));
    }
    return frames;
}

// Which clusters hold enough speech to count as a voice of their own.
std::vector<bool> largeClusters(const Embeddings& e, const std::vector<int>& labels,
                                const ClusteringParameters& p) {
    const size_t k = size_t(*std::max_element(labels.begin(), labels.end())) + 1;
    std::vector<size_t> sizes(k, 0);
    for (int l : labels) ++sizes[size_t(l)];
    const auto frames = speechFrames(e, labels, k);
    const double minWindows = p.minClusterShare * double(labels.size());
    const double minFrames = p.minClusterSeconds / kFrameSeconds;
    std::vector<bool> large(k);
    // A little slack for frame rounding: 4.5 s of speech is 450 frames, not 451.
    for (size_t j = 0; j < k; ++j)
        large[j] = double(sizes[j]) >= minWindows && double(frames[j]) + 0.5 >= minFrames;
    return large;
}

// Folds clusters with too little speech into the most similar larger cluster;
// with none that large, every window joins one cluster. Folds nothing when
// fewer than `keep` clusters are large enough.
void absorbSmall(const Embeddings& e, std::vector<int>& labels, const ClusteringParameters& p, size_t keep) {
    const auto isLarge = largeClusters(e, labels, p);
    const size_t k = isLarge.size();
    std::vector<size_t> large;
    for (size_t j = 0; j < k; ++j)
        if (isLarge[j]) large.push_back(j);
    if (large.size() == k || large.size() < keep) return;
    if (large.empty()) {
        std::fill(labels.begin(), labels.end(), 0);
        return;
    }
    const auto c = centroids(e.unit, labels, k, true);
    for (size_t i = 0; i < labels.size(); ++i) {
        if (isLarge[size_t(labels[i])]) continue;
        size_t best = large.front();
        float bestSim = -2;
        for (size_t j : large) {
            const float sim = dot(e.unitRow(i), c.data() + j * kDims);
            if (sim > bestSim) {
                bestSim = sim;
                best = j;
            }
        }
        labels[i] = int(best);
    }
    renumberByAppearance(labels);
}

// Centroid distance of two clusters in frame-spread units.
double separation(const std::vector<float>& c, size_t a, size_t b) {
    double s = 0;
    for (size_t d = 0; d < kDims; ++d) {
        const double diff = c[a * kDims + d] - c[b * kDims + d];
        s += diff * diff;
    }
    return std::sqrt(s);
}

// The separation two clusters that do not take turns need, the smaller of
// `windows` windows.
double separationOnce(const ClusteringParameters& p, size_t windows) {
    return p.minSeparationOnce * (1 + p.fewWindows / double(windows));
}

// Whether clusters a and b take turns: in time order, leaving out the other
// clusters and runs too short to be a turn, each of them is heard at least
// twice (one, the other, the first again, the other again). A cluster heard
// only once between stretches of the other is a change that happens once and
// is undone, as a voice that moves away for one sentence does.
bool takeTurns(const std::vector<int>& labels, int a, int b, size_t minTurnWindows) {
    std::vector<int> turns;
    for (size_t i = 0; i < labels.size();) {
        if (labels[i] != a && labels[i] != b) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < labels.size() && (labels[j] == labels[i] || (labels[j] != a && labels[j] != b))) ++j;
        size_t length = 0;
        for (size_t w = i; w < j; ++w) length += labels[w] == labels[i] ? 1 : 0;
        if (length >= minTurnWindows && (turns.empty() || turns.back() != labels[i])) turns.push_back(labels[i]);
        i = j;
    }
    return turns.size() >= 4;
}

// Joins the two clusters that are least clearly apart, when they lie closer
// than they must (or, when `always`, whatever their distance); returns whether
// it joined. Cosine distance only says which way windows lean from the
// recording's average, so one voice's natural variation can look like several
// voices until the size of the difference is weighed as well. Voices that take
// turns need less distance than a change that happens once, which one voice
// drifting (growing tired or soft, moving away from the microphone) also makes.
// A cluster of few windows needs more: its centroid is less certain, and the
// clustering picked it out because it leans away from the rest.
bool joinClosest(const Embeddings& e, std::vector<int>& labels, const ClusteringParameters& p, bool always) {
    const size_t k = size_t(*std::max_element(labels.begin(), labels.end())) + 1;
    if (k < 2) return false;
    const auto c = centroids(e.centred, labels, k, false);
    std::vector<size_t> sizes(k, 0);
    for (int l : labels) ++sizes[size_t(l)];
    size_t bestA = 0, bestB = 0;
    double best = std::numeric_limits<double>::infinity();
    for (size_t a = 0; a < k; ++a)
        for (size_t b = a + 1; b < k; ++b) {
            const double needed = takeTurns(labels, int(a), int(b), p.minTurnWindows)
                                      ? p.minSeparation
                                      : separationOnce(p, std::min(sizes[a], sizes[b]));
            if (const double s = separation(c, a, b) / needed; s < best) {
                best = s;
                bestA = a;
                bestB = b;
            }
        }
    if (best >= 1 && !always) return false;
    for (int& l : labels)
        if (l == int(bestB)) l = int(bestA);
    renumberByAppearance(labels);
    return true;
}

// Joins the two clusters least clearly two voices, when they are not: voices
// that take turns are compared by models of their frames (twoVoiceGain), a
// change that happens once by the separation its centroids need (as in
// joinClosest), since one voice moving away from the microphone changes its
// frames' spread as much as another voice does. Returns whether it joined.
bool joinLikeliest(const Embeddings& e, std::vector<int>& labels, const ClusteringParameters& p) {
    const size_t k = size_t(*std::max_element(labels.begin(), labels.end())) + 1;
    if (k < 2) return false;
    std::vector<FrameMoments> models(k);
    std::vector<size_t> sizes(k, 0);
    for (size_t i = 0; i < labels.size(); ++i) {
        models[size_t(labels[i])] += e.moments[i];
        ++sizes[size_t(labels[i])];
    }
    const auto c = centroids(e.centred, labels, k, false);
    size_t bestA = 0, bestB = 0;
    double best = std::numeric_limits<double>::infinity();
    for (size_t a = 0; a < k; ++a)
        for (size_t b = a + 1; b < k; ++b) {
            const double apart =
                takeTurns(labels, int(a), int(b), p.minTurnWindows)
                    ? twoVoiceGain(models[a], models[b], *p.frameComparison)
                    : separation(c, a, b) / separationOnce(p, std::min(sizes[a], sizes[b])) - 1;
            if (apart < best) {
                best = apart;
                bestA = a;
                bestB = b;
            }
        }
    if (!(best < 0) && p.samePitch && !e.pitch.empty()) {
        // All kept apart: the pair nearest in its own spread whose pitch
        // coincides is one voice still.
        best = std::numeric_limits<double>::infinity();
        for (size_t a = 0; a < k; ++a)
            for (size_t b = a + 1; b < k; ++b) {
                if (pitchGap(e, labels, int(a), int(b)) > p.samePitch->maxPitchGap) continue;
                if (const double r = cepstralSpreadRatio(e, labels, int(a), int(b)) - p.samePitch->maxSpreadRatio;
                    r < best) {
                    best = r;
                    bestA = a;
                    bestB = b;
                }
            }
    }
    if (!(best < 0)) return false;
    for (int& l : labels)
        if (l == int(bestB)) l = int(bestA);
    renumberByAppearance(labels);
    return true;
}

}  // namespace

size_t renumberByAppearance(std::vector<int>& labels) {
    std::vector<std::pair<int, int>> seen;  // old, new
    for (int& l : labels) {
        auto it = std::find_if(seen.begin(), seen.end(), [&](const auto& p) { return p.first == l; });
        if (it == seen.end()) {
            seen.emplace_back(l, int(seen.size()));
            l = int(seen.size()) - 1;
        } else {
            l = it->second;
        }
    }
    return seen.size();
}

std::vector<Merge> averageLinkage(const Embeddings& e, std::stop_token stop) {
    const size_t n = e.count;
    std::vector<Merge> merges;
    if (n < 2) return merges;
    merges.reserve(n - 1);

    Triangle dist(n);
    for (size_t i = 0; i < n; ++i) {
        if (i % 64 == 0 && stop.stop_requested()) throw STTError::cancelled();
        for (size_t j = i + 1; j < n; ++j) {
            // A row that is not a direction (damaged audio upstream) is as far from
            // everything as two rows can be, so every comparison below stays ordered.
            const float d = 1.0f - dot(e.unitRow(i), e.unitRow(j));
            dist.at(i, j) = std::isfinite(d) ? std::clamp(d, 0.0f, 2.0f) : 2.0f;
        }
    }

    // Each active slot stands for one cluster, named by its lowest window index.
    std::vector<size_t> size(n, 1);
    std::vector<bool> active(n, true);
    std::vector<size_t> chain;
    size_t remaining = n;
    size_t nextStart = 0;
    while (remaining > 1) {
        if (merges.size() % 64 == 0 && stop.stop_requested()) throw STTError::cancelled();
        if (chain.empty()) {
            while (!active[nextStart]) ++nextStart;
            chain.push_back(nextStart);
        }
        const size_t a = chain.back();
        const size_t prev = chain.size() >= 2 ? chain[chain.size() - 2] : n;
        size_t b = prev;
        float best = prev < n ? dist.at(a, prev) : std::numeric_limits<float>::infinity();
        for (size_t j = 0; j < n; ++j) {
            if (!active[j] || j == a) continue;
            const float d = dist.at(a, j);
            if (d < best || b == n) {
                best = d;
                b = j;
            }
        }
        if (b != prev) {
            chain.push_back(b);
            continue;
        }
        // a and b are each other's nearest: join them into the lower slot.
        chain.pop_back();
        chain.pop_back();
        const size_t keep = std::min(a, b), gone = std::max(a, b);
        merges.push_back({keep, gone, best});
        const double na = double(size[keep]), nb = double(size[gone]);
        for (size_t j = 0; j < n; ++j) {
            if (!active[j] || j == keep || j == gone) continue;
            dist.at(keep, j) = float((na * dist.at(keep, j) + nb * dist.at(gone, j)) / (na + nb));
        }
        size[keep] += size[gone];
        active[gone] = false;
        --remaining;
    }
    // Average linkage never merges below an earlier merge's distance, so the
    // merges in ascending order replay the same dendrogram.
    std::stable_sort(merges.begin(), merges.end(), [](const Merge& x, const Merge& y) { return x.distance < y.distance; });
    return merges;
}

namespace {

// The windows' labels after the tree's merges, weighed again as clusterWindows
// describes, for `count` (or none).
std::vector<int> settle(const Embeddings& e, const std::vector<Merge>& merges, std::optional<size_t> count,
                        const ClusteringParameters& parameters, std::stop_token stop) {
    const size_t n = e.count;
    const size_t wanted = count ? std::clamp<size_t>(*count, 1, n) : 0;
    const bool byFrames = !count && parameters.frameComparison && e.moments.size() == n;
    ClusteringParameters p = parameters;
    if (byFrames) p.stopDistance = p.frameStopDistance;

    size_t joined = 0;
    while (joined < merges.size() && merges[joined].distance <= p.stopDistance) ++joined;
    if (count) joined = std::min(joined, n - wanted);
    auto labels = labelsAfter(merges, n, joined);
    // Windows move between clusters after each join, so the clusters left are
    // weighed again until every pair is clearly apart. A given count is reached
    // the same way, joining the least clearly apart while more are left: the
    // first cut of the tree follows what the main voice says as much as who
    // speaks, and would part one voice while joining two.
    for (;;) {
        absorbSmall(e, labels, p, wanted);
        refine(e, labels, p.refinePasses, stop);
        renumberByAppearance(labels);
        if (count && size_t(*std::max_element(labels.begin(), labels.end())) + 1 <= wanted) break;
        if (byFrames ? !joinLikeliest(e, labels, p)
                     : !joinClosest(e, labels, p, count.has_value()))
            break;
    }
    return labels;
}

}  // namespace

std::vector<int> clusterWindows(const Embeddings& e, std::optional<size_t> count,
                                const ClusteringParameters& parameters, std::stop_token stop) {
    const size_t n = e.count;
    if (n == 0) return {};
    const auto merges = averageLinkage(e, stop);
    auto labels = settle(e, merges, count, parameters, stop);
    if (count || !parameters.countByContrast || !parameters.frameComparison || e.moments.size() != n ||
        *std::max_element(labels.begin(), labels.end()) < 1)
        return labels;
    // More than one voice: how many is decided over the whole recording, from
    // the partitions each count would be given.
    const auto& choice = *parameters.countByContrast;
    std::vector<std::vector<int>> partitions;
    std::vector<double> contrasts;
    for (size_t k = 2; k <= choice.maxSpeakers + 1 && k <= n; ++k) {
        partitions.push_back(settle(e, merges, k, parameters, stop));
        contrasts.push_back(weakestContrast(e.moments, partitions.back(), parameters.frameComparison->dims));
    }
    if (partitions.empty()) return labels;
    return partitions[std::min(chooseCount(contrasts, choice), partitions.size() + 1) - 2];
}

std::vector<int> carryLabels(const std::vector<EmbeddingWindow>& coarse, const std::vector<int>& coarseLabels,
                             const std::vector<EmbeddingWindow>& fine) {
    std::vector<int> labels(fine.size(), 0);
    size_t c = 0;
    for (size_t w = 0; w < fine.size(); ++w) {
        // Both lists are in time order: move on while the next coarse window of
        // the same region lies nearer.
        while (c + 1 < coarse.size() && coarse[c].region < fine[w].region) ++c;
        while (c + 1 < coarse.size() && coarse[c + 1].region == fine[w].region &&
               std::abs(coarse[c + 1].centre() - fine[w].centre()) <=
                   std::abs(coarse[c].centre() - fine[w].centre()))
            ++c;
        if (c < coarseLabels.size()) labels[w] = coarseLabels[c];
    }
    // A speaker whose long windows are nobody's nearest still keeps the short
    // window nearest its first one.
    std::vector<bool> carried(coarseLabels.size() + 1, false);
    for (int l : labels) carried[size_t(l)] = true;
    for (size_t i = 0; i < coarse.size() && i < coarseLabels.size() && !fine.empty(); ++i) {
        if (carried[size_t(coarseLabels[i])]) continue;
        size_t closest = 0;
        for (size_t w = 1; w < fine.size(); ++w)
            if (std::abs(fine[w].centre() - coarse[i].centre()) <
                std::abs(fine[closest].centre() - coarse[i].centre()))
                closest = w;
        labels[closest] = coarseLabels[i];
        carried[size_t(coarseLabels[i])] = true;
    }
    renumberByAppearance(labels);
    return labels;
}

}  // namespace quorilo::stt::voiceprint
