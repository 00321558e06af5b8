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
    QString url;
};

struct LearningTip {
    QString text;
    QString icon;
};

// Where the learning center's links point; an empty address leaves its resources out.
struct LearningLinks {
    QString site;      // the product web site, without a trailing slash
    QString demoVideo; // the demo video
};

// The demo video and the three articles, in this order, each only when its address is set.
[[nodiscard]] std::vector<LearningResource> learningResources(const LearningLinks& links);
// The four tips of "Did you know?", in the order they rotate.
[[nodiscard]] const std::vector<LearningTip>& learningTips();

} // namespace vesk
