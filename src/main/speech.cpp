#include "src/main/speech.h"

namespace shell {}
