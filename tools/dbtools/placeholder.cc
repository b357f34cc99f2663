// Placeholder until the database builder lands.
namespace urlskip::dbtools {}
