select a /* x */ from t /* end */
