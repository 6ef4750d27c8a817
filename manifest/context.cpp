#include "manifest/context.h"
