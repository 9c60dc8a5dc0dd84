# The hardening Debian builds its packages with: fortified libc calls, stack protector and
# stack-clash protection, control-flow protection on x86, position-independent programs,
# read-only relocations bound at start. On for every build but the sanitizer ones, whose
# run-time libraries replace the same libc calls the fortified ones check.
option(ZVK_HARDENING "Build with Debian's hardening flags" ON)

if(ZVK_HARDENING AND NOT ZVK_SANITIZE)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)

  # Fortified calls need the optimiser to see the buffer sizes; without it glibc warns,
  # and our warnings are errors. A compiler that defines it already gets our level.
  set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  add_compile_options("$<${optimised}:-U_FORTIFY_SOURCE>" "$<${optimised}:-D_FORTIFY_SOURCE=2>"
    -fstack-protector-strong -fstack-clash-protection -Wformat -Werror=format-security)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
    add_compile_options(-fcf-protection)
  endif()
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
