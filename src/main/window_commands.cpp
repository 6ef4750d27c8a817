#include "src/main/window_commands.h"

namespace shell {}
