// Dates that do not exist, refused where an expression turns date text into a day
// number: the conversion answers -1 and the caller reports 515 with the text.
#include <cstring>
#include <string>

#include "convert/convert.h"
#include "engine_test.h"
#include "expr/expr.h"

namespace {

class RefusalTest : public EngineTest {};

TEST_F(RefusalTest, LeapDaysOfCenturyYearsAreRefusedWith515) {
  ASSERT_EQ(d4init(), 0);
  const struct {
    const char* date;
    bool valid;
  } cases[] = {{"19000229", false}, {"21000229", false}, {"20000229", true}, {"16000229", true}};
  for (const auto& c : cases) {
    rec.clear();
    double day = 0;
    EXPECT_EQ(c4julian(c.date, &day), c.valid ? 0 : -1) << c.date;
    EXPECT_TRUE(rec.reports.empty()) << c.date << ": the conversion itself reports nothing";

    uint8_t* compiled = nullptr;
    const std::string text = std::string("STOD('") + c.date + "')";
    ASSERT_GT(e4parse(text.c_str(), &compiled), 0) << text;
    const uint8_t* result = e4vary(compiled);
    if (c.valid) {
      ASSERT_NE(result, nullptr) << text;
      EXPECT_EQ(e4type(), 'd');
      double value = 0;
      std::memcpy(&value, result, sizeof value);
      EXPECT_EQ(value, day) << text;
      EXPECT_TRUE(rec.reports.empty()) << text;
    } else {
      EXPECT_EQ(result, nullptr) << text;
      EXPECT_EQ(rec.reports, (std::vector<Report>{{515, {c.date}}})) << text;
    }
    u4free(compiled);
  }
}

}  // namespace
