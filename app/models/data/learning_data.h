#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace vesk {

// One link of the learning center.
struct LearningResource {
    QString title;
    QString kind;
    QString length;
    QString icon; // an icon file of the asset folder
    std::uint32_t color; // ARGB
    QString url; // empty when this build has no address for it
};

struct LearningTip {
    QString text;
    QString icon;
};

// Where the learning center's links point; a resource whose address is empty has no link.
struct LearningLinks {
    QString site;      // the product web site, without a trailing slash
    QString demoVideo; // the demo video
};

// The demo video and the three articles, in this order; those whose address is not set have no link.
[[nodiscard]] std::vector<LearningResource> learningResources(const LearningLinks& links);
// The four tips of "Did you know?", in the order they rotate.
[[nodiscard]] const std::vector<LearningTip>& learningTips();

} // namespace vesk
