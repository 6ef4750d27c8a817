#include "platform/webapp/builtin_commands.h"

#include "platform/webapp/internal.h"

namespace webapp::detail {

bool answer_builtin(Invocation&) { return false; }

}  // namespace webapp::detail
