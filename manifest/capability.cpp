#include "manifest/capability.h"
