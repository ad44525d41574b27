/*
 * Pins every answer the model table gives for each of its six type codes, and the neutral answers
 * for codes, names and messages outside it. Each Case row holds one model's expected name, reader
 * behaviour, posted and dialog messages, clock policy, feature flags and hardware code. The loop
 * asks each lookup function in turn, so a changed table entry fails under that model's name.
 */
#include "foundation/model_table.h"

#include <gtest/gtest.h>

#include <string>

namespace podrix {
namespace {

// Every question the programs ask about a model, with the answers they gave before the answers
// came from the table.
TEST(ModelTable, AnswersPerModel) {
    using F = ModelFeature;
    struct Case {
        const char* name;
        int code;
        bool read;
        int doneMessage;    // as the reader posts it
        int dialogMessage;  // the message the main dialog takes for this model
        ClockPolicy clock;
        bool namedByPort;
        bool d1;
        bool warranty;
        bool morningEvening;
        bool lookupAndBindCheck;
        bool sibling;
        const char* hardwareCode;
    } cases[] = {
        {"QS510", 1, true, 1124, 1124, ClockPolicy::kFarOffPrompt, true, false, false, false, true,
         false, ""},
        {"QS530", 2, true, 1132, 1132, ClockPolicy::kFarOffPrompt, true, false, true, false, true,
         false, ""},
        {"QS322", 3, false, 0, 1127, ClockPolicy::kNone, false, false, true, false, false, true,
         ""},
        {"QS541", 4, true, 1144, 1144, ClockPolicy::kAutoCorrect, false, true, true, true, true,
         false, "0bd202"},
        {"QS542", 5, true, 1147, 1147, ClockPolicy::kAutoCorrect, false, true, true, true, true,
         false, "0bd302"},
        {"QS543", 6, true, 1150, 1150, ClockPolicy::kAutoCorrect, false, true, true, true, true,
         false, "0bd402"},
    };
    // The row count must equal the table's, so a model added to the table without a row here
    // fails.
    ASSERT_EQ(std::size(kModelTable), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(IsKnownModel(c.code));
        EXPECT_STREQ(ModelName(c.code), c.name);
        EXPECT_EQ(ModelTypeCode(c.name), c.code);
        EXPECT_EQ(IsReadByReader(c.code), c.read);
        EXPECT_EQ(ModelHas(c.code, F::kReadByReader), c.read);
        EXPECT_EQ(ReaderDoneMessage(c.code), c.doneMessage);
        // The dialog message, not doneMessage, maps back to the code; for code 3, which posts no
        // done message (0), 1127 still identifies it.
        EXPECT_EQ(ModelOfDoneMessage(c.dialogMessage), c.code);
        EXPECT_EQ(ModelClockPolicy(c.code), c.clock);
        EXPECT_EQ(ModelHas(c.code, F::kNamedByPort), c.namedByPort);
        EXPECT_EQ(ModelHas(c.code, F::kD1Flag), c.d1);
        EXPECT_EQ(ModelHas(c.code, F::kWarrantyDate), c.warranty);
        EXPECT_EQ(ModelHas(c.code, F::kMorningEvening), c.morningEvening);
        EXPECT_EQ(ModelHas(c.code, F::kLookupAndBindCheck), c.lookupAndBindCheck);
        EXPECT_EQ(ModelHas(c.code, F::kReadBySibling), c.sibling);
        // Only code 3 carries kAssumedWithoutPort, and ModelAssumedWithoutPort returns that same
        // code.
        EXPECT_EQ(ModelHas(c.code, F::kAssumedWithoutPort), c.code == 3);
        EXPECT_STREQ(ModelHardwareCode(c.code), c.hardwareCode);
    }
    EXPECT_EQ(ModelAssumedWithoutPort(), 3);
}

TEST(ModelTable, CodesAndNamesOutsideTheTable) {
    // kUnknownModelType, a negative code and 7, one past the highest table code, must all get the
    // empty answers: a null name, no features, kNone and an empty hardware code.
    for (int code : {kUnknownModelType, -1, 7}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(IsKnownModel(code));
        EXPECT_EQ(ModelName(code), nullptr);
        EXPECT_FALSE(IsReadByReader(code));
        EXPECT_EQ(ReaderDoneMessage(code), 0);
        EXPECT_EQ(ModelClockPolicy(code), ClockPolicy::kNone);
        // Walks the single-bit values 1, 2, 4 and so on up to kAssumedWithoutPort, so each flag is
        // checked on its own.
        for (unsigned bit = 1; bit <= static_cast<unsigned>(ModelFeature::kAssumedWithoutPort);
             bit <<= 1) {
            EXPECT_FALSE(ModelHas(code, static_cast<ModelFeature>(bit))) << bit;
        }
        EXPECT_STREQ(ModelHardwareCode(code), "");
    }
    for (int message :
         {0, kMsgReadCacheDone, kMsgBindFailed, kMsgReadFailed, WM_PEDQS530REPEATREAD}) {
        // Messages that are not a model's done message, 0 included, map to kUnknownModelType.
        EXPECT_EQ(ModelOfDoneMessage(message), kUnknownModelType) << message;
    }
    // ModelTypeCode matches names exactly and gives 0 for anything else, the family name and the
    // empty string included; the IgnoreCase form accepts lower case but still needs the whole
    // name, so an extra trailing digit fails.
    EXPECT_EQ(ModelTypeCode("qs530"), 0);
    EXPECT_EQ(ModelTypeCodeIgnoreCase("qs530"), 2);
    EXPECT_EQ(ModelTypeCodeIgnoreCase("QS5300"), 0);
    EXPECT_EQ(ModelTypeCode(kModelFamilyName), 0);
    EXPECT_EQ(ModelTypeCode(""), 0);
}

}  // namespace
}  // namespace podrix
