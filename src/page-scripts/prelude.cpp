#include "src/page-scripts/prelude.h"
