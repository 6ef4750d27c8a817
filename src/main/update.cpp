#include "src/main/update.h"

namespace shell {}
