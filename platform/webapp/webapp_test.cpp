#include <gtest/gtest.h>

#include "platform/webapp/webapp.h"

TEST(Webapp, EventNames) {
  EXPECT_TRUE(webapp::valid_event_name("app://update-progress"));
  EXPECT_FALSE(webapp::valid_event_name(""));
}
