# X25519 and Ed25519 take the MULX forms of their curve routines only with both BMI2 and ADX: rerun
# their suites with either bit cleared, and in the portable run.
list(APPEND KLT_LC_CAP_MASKS "no_bmi2=:~0x100" "no_adx=:~0x80000")
set(KLT_LC_CAP_SUITES_no_bmi2 "*X25519*" "*Ed25519*")
set(KLT_LC_CAP_SUITES_no_adx "*X25519*" "*Ed25519*")
list(APPEND KLT_LC_CAP_SUITES_portable "*X25519*" "*Ed25519*")
