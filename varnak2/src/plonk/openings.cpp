/*
 * Flattens the named opening values into two FRI batches, in the order in which fri_all_polys and
 * fri_next_batch_polys list the polynomials.
 */
#include "varnak2/plonk/openings.hpp"

namespace varnak2 {

FriOpenings to_fri_openings(const OpeningSet& o) {
  using FE = field::QuadraticExtension;
  std::vector<FE> at_zeta;
  at_zeta.reserve(o.constants.size() + o.plonk_sigmas.size() + o.wires.size() + o.plonk_zs.size() +
                  o.partial_products.size() + o.quotient_polys.size() + o.lookup_zs.size());
  // Lookup values go last, after the quotient, although they are committed together with the Zs. A
  // different order here would pair values with the wrong polynomials.
  for (const auto* part : {&o.constants, &o.plonk_sigmas, &o.wires, &o.plonk_zs, &o.partial_products,
                           &o.quotient_polys, &o.lookup_zs})
    at_zeta.insert(at_zeta.end(), part->begin(), part->end());

  std::vector<FE> at_next;
  at_next.reserve(o.plonk_zs_next.size() + o.lookup_zs_next.size());
  at_next.insert(at_next.end(), o.plonk_zs_next.begin(), o.plonk_zs_next.end());
  // Keyed on the values at zeta, so both batches carry lookup values or neither does.
  if (!o.lookup_zs.empty()) at_next.insert(at_next.end(), o.lookup_zs_next.begin(), o.lookup_zs_next.end());

  FriOpenings out;
  // Batch 0 belongs to zeta and batch 1 to g * zeta, as in get_fri_instance.
  out.batches.push_back(FriOpeningBatch{std::move(at_zeta)});
  out.batches.push_back(FriOpeningBatch{std::move(at_next)});
  return out;
}

}  // namespace varnak2
