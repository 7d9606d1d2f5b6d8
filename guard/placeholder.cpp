// Placeholder until the first source of guard/ lands.
namespace tsvr {}
