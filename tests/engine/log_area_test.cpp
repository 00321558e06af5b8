/*
 * Checks the text a LogArea prints, by capturing the log and comparing whole lines. Each form is
 * called with a QString, a std::string and a literal.
 */
#include "engine/log.h"
#include "support/log_capture.h"

#include <QString>

#include <gtest/gtest.h>

#include <string>

using vesk::engine::LogArea;

// Each form prints the prefix the area's lines have always had, whatever kind of text it is given.
TEST(LogArea, EachFormPrintsItsPrefixOnceBeforeTheText) {
    struct Case {
        LogArea area;
        const char* expected;
    };
    const Case cases[] = {
        {LogArea("Permissions", LogArea::Form::Bracketed), "[Permissions] granted\n"},
        {LogArea("AuthClient", LogArea::Form::Colon), "AuthClient: granted\n"},
        {LogArea("UserRepository", LogArea::Form::Dotted), "UserRepository.granted\n"},
        {LogArea::plain(), "granted\n"},
    };
    // A fresh capture per form keeps the cases apart; the three calls must give the same line
    // three times, so no text type gains or loses the prefix.
    for (const Case& c : cases) {
        LogCapture logs;
        c.area(QStringLiteral("granted"));
        c.area(std::string("granted"));
        c.area("granted");
        EXPECT_EQ(logs.take(), std::string(c.expected) + c.expected + c.expected);
    }
}

TEST(LogArea, KeepsTextBeyondAsciiIntact) {
    LogCapture logs;
    const LogArea area("VoiceIntro", LogArea::Form::Bracketed);
    // The QString and the std::string take different ways to the same UTF-8 output.
    area(QStringLiteral("Spoken → “Grüße”"));
    area(std::string("naïve"));
    EXPECT_EQ(logs.take(), "[VoiceIntro] Spoken → “Grüße”\n[VoiceIntro] naïve\n");
}
