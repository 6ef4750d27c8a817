#include "manifest/assets.h"
