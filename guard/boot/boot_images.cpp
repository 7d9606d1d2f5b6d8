// Embedded boot-time images (being written).
namespace tsvr {}
