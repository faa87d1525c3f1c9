// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 The tarvelin authors

// The stack of open START markers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sorting/sorting.h"

namespace {

// Option is and verbosity are globals: every test starts from the defaults
// and leaves them behind.
class MarkerStack : public testing::Test {
  protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset()
    {
        options[OPT_IS].on = 0;
        verbosity = 3;
    }
};

// Copies the names out, bottom of the stack first, so the result stays valid after later pushes,
// pops or the stack's release.
std::vector<std::string> contents(const strstk *stk)
{
    std::vector<std::string> v;
    for (int32_t i = 0; i < stk->count; i++)
        v.push_back(stk->strings[i]);
    return v;
}

// Starting from two slots, the first two pushes fit; the third raises the capacity to 3 and the
// fourth to 4, one slot each time.
TEST_F(MarkerStack, GrowsByOneSlotAndKeepsCopies)
{
    struct step {
        const char *push;
        int32_t capacity;
    };
    const step steps[] = {
        {"S_START", 2}, {"SS_START", 2}, {"P_START", 3}, {"P1_START", 4}};

    // Taken before the stack exists, so the comparison at the end covers the stack itself as well
    // as its strings.
    uint32_t core = coreleft();
    strstk *stk = newstrstk(2);
    std::vector<std::string> pushed;
    for (const step &s : steps) {
        SCOPED_TRACE(s.push);
        // Eight characters and the NUL: "SS_START" and "P1_START" fill it exactly, so a longer
        // name in the table needs a larger buffer.
        char buffer[9];
        strcpy(buffer, s.push);
        strstkpush(stk, buffer);
        // The stack holds its own copy, not the caller's buffer.
        strcpy(buffer, "XXXXXXX");
        pushed.push_back(s.push);
        EXPECT_EQ(stk->capacity, s.capacity);
        EXPECT_EQ(contents(stk), pushed);
    }
    // The strings still on the stack are freed with it.
    killstrstk(stk);
    EXPECT_EQ(coreleft(), core);
}

struct pop_case {
    const char *label;
    std::vector<const char *> stack;  // bottom first
    int is;
    const char *end;
    // 0 when the end marker is accepted, 1 for an empty stack with is off, -1 for a prefix that
    // does not match, which leaves the stack as it was.
    int result;
    std::vector<std::string> after;
};

const pop_case pop_cases[] = {
    {"empty stack", {}, 0, "S_END", 1, {}},
    {"empty stack, is on", {}, 1, "S_END", 0, {}},
    {"same prefix", {"S_START"}, 0, "S_END", 0, {}},
    {"other letter", {"S_START"}, 0, "F_END", -1, {"S_START"}},
    {"longer prefix", {"S_START"}, 0, "SS_END", -1, {"S_START"}},
    {"shorter prefix", {"SS_START"}, 0, "S_END", -1, {"SS_START"}},
    {"two-letter prefix", {"SS_START"}, 0, "SS_END", 0, {}},
    {"digit in the prefix", {"F1_START"}, 0, "F1_END", 0, {}},
    {"digit missing", {"F1_START"}, 0, "F_END", -1, {"F1_START"}},
    {"empty prefix", {"_START"}, 0, "_END", 0, {}},
    {"rest after '_' not compared", {"S_START"}, 0, "S_X", 0, {}},
    {"no '_' in the name", {"S_START"}, 0, "S", -1, {"S_START"}},
    {"innermost must close", {"P_START", "F_START"}, 0, "P_END", -1,
     {"P_START", "F_START"}},
    {"innermost closes", {"P_START", "F_START"}, 0, "F_END", 0, {"P_START"}},
    {"is on pops without comparing", {"P_START", "F_START"}, 1, "S_END", 0,
     {"P_START"}},
};

TEST_F(MarkerStack, PopClosesTheInnermostMarkerByItsPrefix)
{
    for (const pop_case &c : pop_cases) {
        SCOPED_TRACE(c.label);
        options[OPT_IS].on = (unsigned char)c.is;
        uint32_t core = coreleft();
        strstk *stk = newstrstk(2);
        // Pushed in table order, so the last name listed is the innermost marker, the one that the
        // pop looks at.
        for (const char *s : c.stack)
            strstkpush(stk, s);
        // A mismatch here does not end the test, so the stack is still freed and later cases start
        // from a clean heap count.
        EXPECT_EQ(strstkpop(stk, c.end), c.result);
        EXPECT_EQ(contents(stk), c.after);
        killstrstk(stk);
        EXPECT_EQ(coreleft(), core);
    }
}

TEST_F(MarkerStack, SectionIsTheFirstLetterOfTheInnermostMarker)
{
    struct step {
        const char *push;  // null: pop with end
        const char *end;
        char section;
    };
    // With P_START and F1_START open the section is 'F'; closing F1 uncovers 'P', and closing that
    // too gives '\0' again, as for a new stack.
    const step steps[] = {
        {"P_START", nullptr, 'P'},
        {"F1_START", nullptr, 'F'},
        {nullptr, "F1_END", 'P'},
        {nullptr, "P_END", '\0'},
    };
    strstk *stk = newstrstk(2);
    EXPECT_EQ(section(stk), '\0');
    for (const step &s : steps) {
        SCOPED_TRACE(s.push ? s.push : s.end);
        if (s.push)
            strstkpush(stk, s.push);
        else
            EXPECT_EQ(strstkpop(stk, s.end), 0);
        EXPECT_EQ(section(stk), s.section);
    }
    killstrstk(stk);
}

TEST_F(MarkerStack, AbsentStackIsIgnoredExceptByPop)
{
    strstkpush(nullptr, "S_START");
    killstrstk(nullptr);
    EXPECT_EQ(section(nullptr), '\0');
    // The pop ends the process with code 3, so it runs in a child process, whose stderr must match
    // the whole pattern; the line number is left open so that edits to the source do not break the
    // test.
    EXPECT_EXIT(strstkpop(nullptr, "S_END"), testing::ExitedWithCode(3),
                "^\a\\*\\*\\* PROGRAM ERROR \\*\\*\\* in file TARVELIN line "
                "[0-9]+\n$");
}

}  // namespace
