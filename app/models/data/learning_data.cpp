/*
 * Supplies the fixed content of the learning center. The resources are built anew on each call,
 * since they depend on the links passed in, while the tips are built once and shared. A missing
 * address leaves an entry's url empty but keeps the entry, so the list has the same length and
 * order either way.
 */
#include "app/models/data/learning_data.h"

namespace vesk {

std::vector<LearningResource> learningResources(const LearningLinks& links) {
    const QString feed = QStringLiteral("icons/feed.svg");
    constexpr std::uint32_t kBlog = 0xFFFF9800;
    struct Article {
        const char* title;
        const char* length;
        const char* path;
    };
    static const Article articles[] = {
        {"Voice Coding: Is It Finally Good Enough?", "8 min read", "/blog/voice-coding-finally-good-enough/"},
        {"Voice Dictation vs Typing: How Much Faster Can You Really Work?", "6 min read",
         "/blog/voice-dictation-vs-typing-productivity/"},
        {"How Busy Leaders Use Voice to Move 5x Faster", "5 min read", "/blog/how-founders-use-voice-to-move-faster/"},
    };
    std::vector<LearningResource> out;
    out.push_back({QStringLiteral("VeskVoice App Demo"), QStringLiteral("Video"), QStringLiteral("2 min"),
                   QStringLiteral("icons/play.circle.fill.svg"), 0xFFFF5252, links.demoVideo});
    // The article paths begin with a slash, so trailing slashes are removed to avoid a double one
    // at the joint. A site made only of slashes becomes empty, and the articles then get no link.
    QString site = links.site;
    while (site.endsWith(QLatin1Char('/'))) site.chop(1);
    for (const Article& a : articles)
        out.push_back({QString::fromUtf8(a.title), QStringLiteral("Blog"), QString::fromUtf8(a.length), feed, kBlog,
                       site.isEmpty() ? QString() : site + QString::fromUtf8(a.path)});
    return out;
}

const std::vector<LearningTip>& learningTips() {
    // Built by the lambda on the first call; initialization of a local static is thread-safe, and
    // the returned reference stays valid until the program's static objects are destroyed.
    static const std::vector<LearningTip> tips = [] {
        const QString bulb = QStringLiteral("icons/lightbulb.svg");
        return std::vector<LearningTip>{
            {QStringLiteral("You can say \"smiley face\" to insert 😊 emoji instantly."), bulb},
            {QStringLiteral("Try using \"new line\" or \"next paragraph\" to format your text while speaking."), bulb},
            {QStringLiteral("VeskVoice learns from your corrections to improve accuracy over time."), bulb},
            {QStringLiteral("Use custom vocabulary settings to add specific jargon or names you use often."), bulb},
        };
    }();
    return tips;
}

} // namespace vesk
