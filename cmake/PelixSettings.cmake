# Build-time settings. They reach the code through manifest/config.h only.
set(PELIX_APP_HOST "app.pelix.ir" CACHE STRING "The platform's app host (APP_URL, BASE_URL)")
set(PELIX_SECOND_SITE "play.pelix.ir" CACHE STRING "The platform's second site")
set(PELIX_PLATFORM_DOMAIN "pelix.ir" CACHE STRING "The platform domain")
set(PELIX_APP_ID "ir.pelix.desktop.vum" CACHE STRING "Application identifier")
set(PELIX_VAULT_SERVICE "ir.pelix.desktop.shared" CACHE STRING "Keyring service name shared by sibling shells")
set(PELIX_UPDATER_PUBLIC_KEY "" CACHE STRING "Updater Ed25519 public key, base64 of the 32 raw bytes; empty refuses every install")

configure_file(${CMAKE_SOURCE_DIR}/manifest/config.h.in ${CMAKE_BINARY_DIR}/generated/manifest/config.h @ONLY)
add_library(pelix_config INTERFACE)
target_include_directories(pelix_config INTERFACE ${CMAKE_BINARY_DIR}/generated)
