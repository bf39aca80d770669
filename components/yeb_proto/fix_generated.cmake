# The page schema has a message `Result` with a nested enumeration `Result`; protoc's C++ output
# gives the class a member typedef of its own name, which C++ forbids. Drop the typedef and spell
# the enumeration by its flat name inside the class.
file(READ ${HEADER} text)
string(REPLACE "  typedef Result_Result Result;\n" "" text "${text}")
string(REPLACE "static constexpr Result " "static constexpr Result_Result " text "${text}")
string(REPLACE "is_same<T, Result>::value" "is_same<T, Result_Result>::value" text "${text}")
string(REPLACE "      Result* value)" "      Result_Result* value)" text "${text}")
file(WRITE ${HEADER} "${text}")
