// Placeholder until the first source of disk/ lands.
namespace tsvr {}
