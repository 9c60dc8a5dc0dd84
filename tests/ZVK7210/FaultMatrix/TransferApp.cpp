// The transfer flows' launched librarian, shared with their own suite rather than copied.
#include "../Transfers/TransferApp.cpp"
