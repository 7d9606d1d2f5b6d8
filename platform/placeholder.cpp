// Placeholder until the first source of platform/ lands.
namespace tsvr {}
