// Test support placeholder.
namespace tsvr {}
