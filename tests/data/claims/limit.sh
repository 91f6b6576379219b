# Sourced by the claims cases: limits the address space of the programs to
# 64 MiB, so that an allocation sized by a claim instead of by the data
# fails loudly (with "cant allocate memory"). Programs built with the
# address sanitizer cannot start under such a limit; they run without it,
# and the cases then check only the messages.
if (ulimit -v 65536 && qvconvert --help) > /dev/null 2>&1; then
  ulimit -v 65536
fi
