select a /* note */ from t /* multi
 line */ where b = 1