#pragma once
// The shared sign-in library, whole.
#include "shared-signin/src/clock.h"
#include "shared-signin/src/context.h"
#include "shared-signin/src/device_lock.h"
#include "shared-signin/src/directory.h"
#include "shared-signin/src/net/client.h"
#include "shared-signin/src/net/sign_out.h"
#include "shared-signin/src/net/sso.h"
#include "shared-signin/src/record.h"
#include "shared-signin/src/url/session_url.h"
#include "shared-signin/src/vault.h"
