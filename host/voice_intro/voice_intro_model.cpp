/*
 * Puts a run's state back to its starting values and answers the card's language search. The reset
 * goes through the public setters, so listeners run between the writes and can see a half-reset
 * state.
 */
#include "host/voice_intro/voice_intro_model.h"

#include "host/voice_intro/intro_text.h"

namespace vesk::host {

void VoiceIntroModel::reset() {
    setBackdropVisible(false);
    setMark(MarkState{});
    setTypedWord(0);
    setWordCursor(false);
    setShowTagline(false);
    setShowGetStarted(false);
    setFinishing(false);
    setLines({});
    setTypedChars(allTyped);
    setInput(Input::None);
    setLevel(0);
    setFirstName({});
    setLastName({});
    setSearch({});
    setNameError(std::nullopt);
}

QList<IntroLanguage> VoiceIntroModel::filteredLanguages() const {
    const QString q = trimSpacesAndTabs(_search).toLower();
    if (q.isEmpty()) return _languages;
    QList<IntroLanguage> starting, containing;
    // A search for "en" puts English ahead of French, which merely contains it, whatever their
    // order in the list.
    for (const IntroLanguage& language : _languages) {
        const QString name = language.name.toLower(), native = language.nativeName.toLower();
        if (name.startsWith(q) || native.startsWith(q)) starting.append(language);
        else if (name.contains(q) || native.contains(q)) containing.append(language);
    }
    return starting + containing;
}

} // namespace vesk::host
