#include "manifest/permissions.h"
